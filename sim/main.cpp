// z7-meter-sim: the simulated meter on a pseudo-terminal.
#include <cstdio>

int main() {
  std::fprintf(stderr, "z7-meter-sim: not built yet\n");
  return 1;
}
