/*
 * Passes the command line to pc::Init, then calls START.
 */
#include "launcher/start.h"
#include "pcservices/runtime.h"

int main(int argc, char** argv) {
  pc::Init(argc, argv);
  launcher::START();
}
