// Keeps the core library non-empty while modules are added one by one.
namespace mireva {
int core_anchor() { return 0; }
}  // namespace mireva
