/*
 * Runs the tool on standard output and standard error and returns its exit code.
 */
#include <iostream>

#include "vdstool/VdsTool.h"

int main(int argc, char** argv) { return VdsToolMain(argc, argv, std::cout, std::cerr); }
