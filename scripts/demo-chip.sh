#!/usr/bin/env bash
# The main job with an inserted EMV chip card instead of a swipe.
exec bash "$(dirname "$0")/demo.sh" chip
