// Compiles only when the header named on the command line is visible from
// the room whose include folders this probe borrows.
#include VORDAX_PROBE_HEADER
