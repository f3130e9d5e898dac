// A shared library opened when the program first needs it, not linked: what is linked is loaded by every run.
#pragma once

#include <dlfcn.h>

#include <string>

namespace spieluhr {

/// Finds the functions of one library by name; the first one missing, or the library itself, is told by Why().
class LibraryLoader {
 public:
  // Never closed: the threads a library starts may run until the program ends.
  explicit LibraryLoader(const char* soname) : soname_(soname), handle_(dlopen(soname, RTLD_NOW | RTLD_LOCAL)) {
    if (handle_ != nullptr) return;
    const char* error = dlerror();
    why_ = std::string("cannot load ") + soname + ": " + (error != nullptr ? error : "unknown error");
  }

  /// Sets `function` to the library's `name`, unless something is already missing.
  template <typename Function>
  void Find(Function& function, const char* name) {
    if (!why_.empty()) return;
    function = reinterpret_cast<Function>(dlsym(handle_, name));
    if (function == nullptr) why_ = std::string(soname_) + " has no " + name;
  }

  /// Empty while the library and every function asked for are there.
  const std::string& Why() const { return why_; }

 private:
  const char* soname_;
  void* handle_;
  std::string why_;
};

/// `Functions` from `soname`, filled in once by `findAll(LibraryLoader&, Functions&)`; null with `why` set
/// when the library or one of them is missing.
template <typename Functions, typename FindAll>
const Functions* LoadLibraryOnce(const char* soname, FindAll findAll, std::string& why) {
  struct Loaded {
    Functions functions;
    std::string why;
  };
  static const Loaded loaded = [&] {
    Loaded result;
    LibraryLoader loader(soname);
    findAll(loader, result.functions);
    result.why = loader.Why();
    return result;
  }();
  if (!loaded.why.empty()) {
    why = loaded.why;
    return nullptr;
  }
  return &loaded.functions;
}

}  // namespace spieluhr
