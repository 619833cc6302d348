// Vornix, the ZOR bootloader flash utility: the whole program from argv to its exit code. `main`
// only calls VornixMain; a negative code becomes the process status code & 0xFF.
//
// Each call starts from the built-in state (settings, console flags, product map, type-level
// device parameters) and leaves nothing of its own behind, so the function can run more than
// once in one process. Not reentrant: one call at a time.
#pragma once

int VornixMain(int argc, char** argv);
