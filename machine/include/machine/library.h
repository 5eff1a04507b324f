// A shared library loaded the first time a program needs it, not when the program starts:
// what a run never uses (a printout, a password, a picture, a Linux program on the PC's
// screen) is never mapped or relocated, with everything it depends on. pchost links none of
// them, since each library at its start costs every run, and costs its memory.
//
// A part keeps the functions it calls as a table, each member named as its function:
//
//   struct Cairo {
//     PCSUITE_LIBRARY_FUNCTION(cairo_create);
//     PCSUITE_LIBRARY_FUNCTION(cairo_destroy);
//   };
//   const Cairo* cairo(std::string& error) {
//     static const machine::Loaded<Cairo> kLib("libcairo.so.2", [](auto& lib, Cairo& t) {
//       return PCSUITE_LIBRARY_BIND(lib, t, cairo_create) &&
//              PCSUITE_LIBRARY_BIND(lib, t, cairo_destroy);
//     });
//     return kLib.get(error);
//   }
//
// and calls t->cairo_create(...). The table is filled on the first call (from any thread) and
// kept; a library that cannot be loaded, or lacks a function, gives no table and says why.
#pragma once

#include <string>

// A member of a table: the function's own type, under its own name.
// NOLINTNEXTLINE(bugprone-macro-parentheses): a name declared cannot stand in parentheses
#define PCSUITE_LIBRARY_FUNCTION(name) decltype(&::name) name = nullptr
// Binds the member of the same name; false when the library lacks it.
#define PCSUITE_LIBRARY_BIND(lib, table, name) (lib).bind((table).name, #name)

namespace machine {

class Library {
 public:
  explicit Library(const char* soname);  // loaded at once: RTLD_NOW, RTLD_LOCAL
  Library(const Library&) = delete;
  Library& operator=(const Library&) = delete;

  bool ok() const { return handle_ != nullptr; }
  const std::string& error() const { return error_; }

  template <typename F>
  bool bind(F& fn, const char* name) {
    void* p = symbol(name);
    if (p == nullptr) return false;
    fn = reinterpret_cast<F>(p);
    return true;
  }

 private:
  void* symbol(const char* name);
  std::string soname_;
  void* handle_ = nullptr;  // never closed: the functions bound stay valid
  std::string error_;
};

// The table of one library, filled once by binder(library, table).
template <typename Table>
class Loaded {
 public:
  template <typename Binder>
  Loaded(const char* soname, Binder binder) {
    Library lib(soname);
    ok_ = lib.ok() && binder(lib, table_);
    error_ = lib.error();
  }
  // The table, or nullptr with why in error.
  const Table* get(std::string& error) const {
    if (!ok_) error = error_;
    return ok_ ? &table_ : nullptr;
  }

 private:
  Table table_{};
  bool ok_ = false;
  std::string error_;
};

}  // namespace machine
