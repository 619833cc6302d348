/*
 * Runs VornixMain and exits with the low byte of its result.
 */
#include "apps/vornix/vornix.h"

int main(int argc, char** argv) { return VornixMain(argc, argv) & 0xFF; }
