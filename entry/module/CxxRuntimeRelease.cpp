// Part of a module that carries its own copy of the C++ runtime (Linux, OVM_STATIC_CXX_RUNTIME).
// That runtime sets a pool aside at load for exceptions thrown when memory runs out and never gives
// it back; in a module a host loads and unloads, every unload would lose it. It is given back as the
// module is unloaded, when no exception of the module's can be in flight. A module on the shared
// runtime must not do this: there the pool is the whole process's.

namespace __gnu_cxx {
// The C++ runtime's own release of that pool (the one memory checkers call at exit).
void __freeres() noexcept;
} // namespace __gnu_cxx

namespace {

struct ReleasedAtUnload {
    ~ReleasedAtUnload() { __gnu_cxx::__freeres(); }
} releasedAtUnload;

} // namespace
