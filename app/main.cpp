// Orvex Data Import: program start.
#include <cstdio>

int main()
{
  // The wizard needs the dataset components and the database server; until they are built the
  // program says so instead of opening a window that cannot do its work.
  std::puts("Orvex Data Import: the import wizard is not built yet. The engine's tests run with scripts/test.sh.");
  return 0;
}
