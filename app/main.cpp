#include <clocale>

int main(int, char**) {
  // The locale is set once, before any text conversion and before a second
  // thread exists; nothing changes it afterwards.
  std::setlocale(LC_ALL, "");
  return 0;
}
