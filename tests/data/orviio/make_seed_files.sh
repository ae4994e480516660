#!/bin/sh
# Writes the PNG, JPEG and YUV4MPEG2 seed files of the orviio reader fuzz
# targets with Debian's ffmpeg (an encoder other than ours), from its test
# pattern. The TIFF files come from make_tiff_files.c.
#
#   make_seed_files.sh OUTDIR
set -eu
out=${1:?usage: make_seed_files.sh OUTDIR}
src="-f lavfi -i testsrc2=size=16x12:rate=1 -frames:v 1"
ff() { ffmpeg -v error -y $src "$@"; }
ff -pix_fmt rgb24 "$out/seed_rgb.png"
ff -pix_fmt rgba64be "$out/seed_rgba16.png"
ff -pix_fmt pal8 "$out/seed_palette.png"
ff -pix_fmt gray "$out/seed_gray.png"
ff -pix_fmt yuvj420p -q:v 3 "$out/seed_420.jpg"
ff -pix_fmt yuv420p "$out/seed_420.y4m"
ff -pix_fmt yuv444p "$out/seed_444.y4m"
