/*
 * Passes the process arguments to RunPackTool and returns its exit code.
 */
#include "Tools/Pack/PackCommands.h"

int main(int argc, char** argv) { return tolvane::RunPackTool(argc, argv); }
