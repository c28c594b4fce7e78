#!/usr/bin/env bash
echo "install: not built yet"
