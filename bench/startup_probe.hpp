#pragma once
// What a start-up benchmark program reports once its page has loaded: the time since the process was
// started and the peak resident memory of its process tree (the web content and network processes of
// WebKit included), as one line "LOADED <milliseconds> <kilobytes>", and then it ends at once.

namespace mireva::bench {

[[noreturn]] void report_loaded_and_exit();

}  // namespace mireva::bench
