#include <iostream>

int main() {
  std::cout << "tess version : v3.4\n";
  return 0;
}
