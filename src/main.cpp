/*
 * Passes argc and argv to run_main; its result becomes the exit status.
 */
#include "cli/entry.h"

int main(int argc, char** argv) {
  return quillmar::run_main(argc, argv);
}
