// Dalvent: plays the master node of an LDF on a LIN bus. It compiles one schedule table, applies
// "Signal=Value" arguments to the master's signals, runs the table once or in a loop on a LIN
// adapter and prints what master and slaves sent.
#pragma once

// The whole program: argv in, exit code out (0, or -1 .. -5 as the usage text lists them). Every
// call starts from the built-in settings and releases everything it created, so it can run again
// in the same process. While it runs, SIGINT and SIGTERM stop it: a read of the LDF or a compile
// at once, a loop after its current run, and a run still going 100 ms after the signal is aborted;
// the teardown then prints "* Done.". The previous handlers are back when it returns.
int DalventMain(int argc, char** argv);
