/*
 * Process entry point that hands control to a start-up sequence and event loop that never return.
 */
#include "lib.hpp"

int main(int argc, char** argv) { dovrelan::run(argc, argv); }
