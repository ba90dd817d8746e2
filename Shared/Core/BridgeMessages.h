// The user messages between the web process side of the script bridge and the browser windows.
// Engine-free, so that both the engine extension and the windows can include it.
#pragma once

#include <cstdint>

#include "Shared/Core/JsConstants.h"

namespace tolvane {

// A host function that needs the windows: parameters (i ay b) = the function's ID, its text
// argument as bytes, its flag. The reply's parameter (s) is empty, or the message of an error
// that the page is to see as a script error.
inline constexpr char kBridgeCallMessage[] = "tolvane-bridge-call";
// The top-level publication document of a window asks to close it. No parameters, no reply.
inline constexpr char kBridgeCloseMessage[] = "tolvane-bridge-close";
// A frame whose document is not the publication's is about to run script in the page. No
// parameters, no reply. The window refuses the page's unclicked pop-ups whose creator it cannot
// name while such a frame may be the one that asked.
inline constexpr char kForeignFrameMessage[] = "tolvane-foreign-frame";
// This side runs in the page's web process, sent when the page is made there, before any of its
// documents. No parameters, no reply. Without it the window cannot hear of foreign frames, and
// takes every page to hold one.
inline constexpr char kExtensionReadyMessage[] = "tolvane-extension-ready";
// A document is about to show a script dialog (alert, confirm, prompt): parameter (s) = its
// origin as the engine names it ("tvp://site", "http://127.0.0.1:39897", "null"), read when its
// window object was made, before any of its script ran. No reply. Sent right before the
// engine asks the window for the dialog; a dialog without it comes from a document this side
// could not mark.
inline constexpr char kDialogOriginMessage[] = "tolvane-dialog-origin";

// A publication document left a key press with an arrow (ArrowLeft, ArrowRight, ArrowUp,
// ArrowDown) and Ctrl or Alt unhandled: its default was not prevented. Parameters (su) = the
// key's name as script sees it, the modifiers as GDK's masks (Shift, Control, Mod1). No reply.
// The engine hands every other unhandled press back through GTK, but never an arrow.
inline constexpr char kUnhandledKeyMessage[] = "tolvane-unhandled-key";

}  // namespace tolvane
