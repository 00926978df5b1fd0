#!/usr/bin/env bash
# Rendering a long chat transcript: 500 turns of mixed blocks (text with Markdown, reasoning, tool calls and
# results, to-do lists, remote desktop steps, reports, screenshots, files) drawn by the agent page's Transcript
# in headless Chromium, against the same chat as plain preformatted text in the same page shell. Prints the
# first paint of both and, for one appended turn at a time, the frame's work and the time to idle again;
# each figure is the median over all rounds. Needs /usr/bin/chromium and a web build (made when missing).
#   bench/transcript.sh [rounds] [appends per round] [turns]
set -euo pipefail
cd "$(dirname "$0")/../web"
[[ -f dist/index.html ]] || npm run build >/dev/null
exec timeout 900 node e2e/transcriptBench.mjs "${1:-5}" "${2:-20}" "${3:-500}"
