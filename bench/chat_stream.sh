#!/usr/bin/env bash
# Builds the chat panel's bench page and streams an answer into it in Chromium; see
# bench/chat_stream.mjs. The build folder argument is unused: the page is built here.
#   bench/chat_stream.sh [BUILD_DIR] [ROUNDS]
set -euo pipefail
cd "$(dirname "$0")/.."
out=build/bench-chat-stream
(cd frontend && npx vite build --config bench/vite.config.ts >/dev/null)
node bench/chat_stream.mjs "$out" "${2:-3}"
