// Keeps the native core library non-empty while its modules are added one by one.
namespace mireva::native {
int native_core_anchor() { return 0; }
}  // namespace mireva::native
