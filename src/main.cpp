#include "tamrisk.h"

int main(int argc, char** argv) {
  return tamrisk::Main(argc, argv);
}
