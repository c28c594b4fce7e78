#!/usr/bin/env bash
echo "pictures_sheet: not built yet"
