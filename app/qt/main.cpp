/*
 * Passes the arguments to the start-up routine, which never returns here.
 */
#include "app/qt/startup.h"

int main(int argc, char** argv) { return RunSpeedTestProgram(argc, argv); }
