#!/bin/sh
# Stands in for ov-serve in the completion tests: `meet list --json` prints the listing named by
# OV_SERVE_LISTING; with OV_SERVE_EXIT set it fails the way the tool does with access off.
if [ -n "${OV_SERVE_EXIT:-}" ]; then
    echo "Orvane is not sharing meetings with any agent yet. In Orvane, open Parlane settings > Integrations and add your agent." >&2
    exit "$OV_SERVE_EXIT"
fi
[ "$*" = "meet list --json" ] || exit 1
cat "$OV_SERVE_LISTING"
