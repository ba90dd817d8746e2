// The runtime module's one exported function, which the launcher (Runtime/Launcher.cpp) looks
// up: the entry point of Runtime/Main.cpp, whose main the build renames for the module.
int tolvane_runtime_main(int argc, char** argv);

extern "C" __attribute__((visibility("default"))) int tolvane_module_main(int argc, char** argv) {
  return tolvane_runtime_main(argc, argv);
}
