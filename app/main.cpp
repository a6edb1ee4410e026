// The `tavrilen` program: start-up (app/shell/startup.h) opens the window and hands the main
// thread to its event loop for the rest of the process's life.
#include "app/shell/startup.h"

int main(int argc, char** argv) { tavrilen::app::run(argc, argv); }
