// Keeps the simulator library non-empty.
namespace z7sim_anchor {
int anchor = 0;
}
