/*
 * Runs the program and ends the process with Main's result.
 */
#include "platform/platform.h"
#include "tamrisk.h"

int main(int argc, char** argv) {
  tamrisk::platform::EndProcess(tamrisk::Main(argc, argv));
}
