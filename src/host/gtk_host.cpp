// The GTK/WebKitGTK host (being written).
namespace mireva::host {
int host_anchor() { return 0; }
}  // namespace mireva::host
