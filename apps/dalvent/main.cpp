/*
 * Runs Dalvent with the process arguments and keeps only the low byte of its result as the exit
 * status, so -1 becomes 255.
 */
#include "apps/dalvent/dalvent.h"

int main(int argc, char** argv) { return DalventMain(argc, argv) & 0xFF; }
