# The layers, each a target of its own, from the bottom up:
#
#   Shared/Core    tolvane_shared_core  engine-free units shared with authoring tools
#   Runtime/Core   tolvane_core         the engine-free publication store (over Shared/Core)
#   Tools/Pack     tolvane_packer       the packer's library (over both cores)
#   Shared/Ui      tolvane_shared_ui    windows, engine, sound shared with authoring tools (over Shared/Core)
#   Runtime/Ui     tolvane_ui           the runtime's windows (over all four)
#   Shared/WebExtension  tolvane-bridge the engine extension (over Shared/Core and Shared/Ui)
#
# Sources include headers by their path from the source tree's root ("Runtime/Core/ZipReader.h").
# A layer's include root is not that root but a folder of its own in the build tree that holds
# links to its own source folders and to those of the layers below it, and nothing else; so an
# include that points up or sideways names a file that is not there and fails to compile. The
# engine-free layers get no GTK or WebKit include path either.

# Gives target the include root that reaches its own folders (OWN) and those below it (BELOW),
# and compiles every header of its own folders once with the target's own settings, so that a
# header that reaches up fails the build even when no source of its layer includes it.
function(tolvane_layer target)
  cmake_parse_arguments(LAYER "" "" "OWN;BELOW" ${ARGN})
  set(root ${CMAKE_BINARY_DIR}/layers/${target})
  file(REMOVE_RECURSE ${root})  # removes the links, never what they point to
  foreach(folder ${LAYER_OWN} ${LAYER_BELOW})
    get_filename_component(parent ${root}/${folder} DIRECTORY)
    file(MAKE_DIRECTORY ${parent})
    file(CREATE_LINK ${CMAKE_SOURCE_DIR}/${folder} ${root}/${folder} SYMBOLIC)
  endforeach()
  target_include_directories(${target} PUBLIC ${root})

  set(includes "")
  foreach(folder ${LAYER_OWN})
    file(GLOB_RECURSE headers CONFIGURE_DEPENDS RELATIVE ${CMAKE_SOURCE_DIR} ${CMAKE_SOURCE_DIR}/${folder}/*.h)
    list(SORT headers)
    foreach(header ${headers})
      string(APPEND includes "#include \"${header}\"\n")
    endforeach()
  endforeach()
  if(NOT includes STREQUAL "")
    set(check ${CMAKE_BINARY_DIR}/layers/${target}-headers.cpp)
    file(CONFIGURE OUTPUT ${check} CONTENT "// Generated: every header of the layer, compiled with its include root.\n${includes}" @ONLY)
    target_sources(${target} PRIVATE ${check})
  endif()
endfunction()
