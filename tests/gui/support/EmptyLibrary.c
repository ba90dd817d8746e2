/* A shared library with a real library's name and none of its functions. */
int tolvane_empty_library(void) { return 0; }
