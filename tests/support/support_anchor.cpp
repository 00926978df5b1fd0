namespace mireva::test {
int support_anchor() { return 0; }
}  // namespace mireva::test
