/*
 * Loads a shared library at run time and looks up symbols in it; after a failed load each lookup
 * gives null, and error_ keeps the reason.
 */
#include "machine/library.h"

#include <dlfcn.h>

namespace machine {

Library::Library(const char* soname) : soname_(soname) {
  handle_ = ::dlopen(soname, RTLD_NOW | RTLD_LOCAL);
  if (handle_ == nullptr) {
    const char* why = ::dlerror();
    error_ = why != nullptr ? why : soname_ + " cannot be loaded";
  }
}

void* Library::symbol(const char* name) {
  if (handle_ == nullptr) return nullptr;
  void* p = ::dlsym(handle_, name);
  if (p == nullptr) error_ = soname_ + " has no " + name;
  return p;
}

}  // namespace machine
