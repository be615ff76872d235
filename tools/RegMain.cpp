// kobsrv-reg: see tools/RegTool.h.
#include <iostream>

#include "tools/RegTool.h"

int main(int argc, char** argv) {
  try {
    return RunRegTool(argc, argv, std::cout, std::cerr);
  } catch (const std::exception& e) {
    // A std::exception that escapes the tool ends as one message and status 1.
    std::cerr << "kobsrv-reg: " << e.what() << "\n";
    return 1;
  }
}
