#!/usr/bin/env python3
"""Writes the seed files of box_fuzzer into fuzz/corpus/box/, box by box."""
import os
import struct

OUT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "box")


def u8(v): return struct.pack(">B", v)
def u16(v): return struct.pack(">H", v)
def u32(v): return struct.pack(">I", v)
def u64(v): return struct.pack(">Q", v)
def s(text): return text.encode() + b"\0"


def box(kind, body):
    return u32(8 + len(body)) + kind.encode() + body


def fullbox(kind, version, flags, body):
    return box(kind, u32((version << 24) | flags) + body)


def ispe(w, h): return fullbox("ispe", 0, 0, u32(w) + u32(h))


def hdlr(): return fullbox("hdlr", 0, 0, u32(0) + b"pict" + u32(0) * 3 + s(""))


def infe(item_id, kind, name=""):
    return fullbox("infe", 2, 0, u16(item_id) + u16(0) + kind.encode() + s(name))


ftyp = box("ftyp", b"heic" + u32(0) + b"mif1" + b"heic")

# A small still image: one item stored in mdat, the mdat right after meta.
properties = box("ipco", ispe(2, 2) + box("colr", b"nclx" + u16(1) + u16(13) + u16(6) + u8(0x80))
                 + fullbox("pixi", 0, 0, u8(3) + b"\x08\x08\x08") + box("irot", u8(1)))
ipma = fullbox("ipma", 0, 0, u32(1) + u16(1) + u8(4) + b"\x81\x02\x03\x04")


def still_file():
    def meta(offset):
        iloc = fullbox("iloc", 0, 0, b"\x44\x00" + u16(1) + u16(1) + u16(0) + u16(1)
                       + u32(offset) + u32(12))
        return fullbox("meta", 0, 0, hdlr() + fullbox("pitm", 0, 0, u16(1)) + iloc
                       + fullbox("iinf", 0, 0, u16(1) + infe(1, "unci"))
                       + box("iprp", properties + ipma))
    offset = len(ftyp) + len(meta(0)) + 8
    return ftyp + meta(offset) + box("mdat", bytes(range(12)))


# Items in idat (construction method 1), with a base offset and two extents,
# and an Exif item referencing the image.
def idat_file():
    iloc = fullbox("iloc", 1, 0, b"\x44\x40" + u16(2)
                   + u16(1) + u16(1) + u16(0) + u32(2) + u16(2) + u32(0) + u32(3) + u32(4) + u32(2)
                   + u16(2) + u16(1) + u16(0) + u32(0) + u16(1) + u32(0) + u32(0))
    iref = fullbox("iref", 0, 0, box("cdsc", u16(2) + u16(1) + u16(1)))
    meta = fullbox("meta", 0, 0, hdlr() + fullbox("pitm", 0, 0, u16(1)) + iloc
                   + fullbox("iinf", 0, 0, u16(2) + infe(1, "unci") + infe(2, "Exif"))
                   + iref + box("iprp", properties + ipma) + box("idat", bytes(range(16))))
    return ftyp + meta


# Version 2 iloc with 8-byte fields and extent indices; 32-bit ids elsewhere.
def wide_file():
    iloc = fullbox("iloc", 2, 0, b"\x88\x84" + u32(1) + u32(70000) + u16(0) + u16(0) + u64(0)
                   + u16(2) + u32(0) + u64(0) + u64(4) + u32(1) + u64(8) + u64(4))
    meta = fullbox("meta", 0, 0, hdlr() + fullbox("pitm", 1, 0, u32(70000)) + iloc
                   + fullbox("iinf", 1, 0, u32(1) + fullbox("infe", 3, 1, u32(70000) + u16(0)
                                                           + b"uri " + s("") + s("urn:x")))
                   + fullbox("iref", 1, 0, box("auxl", u32(70000) + u16(1) + u32(1)))
                   + box("iprp", box("ipco", ispe(1, 1)) + fullbox("ipma", 1, 1, u32(1) + u32(70000)
                                                                   + u8(1) + u16(0x8001))))
    return ftyp + meta


# Loose property boxes, some broken, and unknown boxes of every header form.
def loose_boxes():
    clap = box("clap", u32(100) + u32(1) + u32(50) + u32(1) + u32(0xFFFFFFF6) + u32(2) + u32(0) + u32(1))
    broken = box("ipco", ispe(4, 4) + box("colr", b"abcd") + fullbox("pixi", 0, 0, b"\x05\x08")
                 + box("clap", u32(0) * 8) + box("imir", u8(1)))
    unknown = (box("free", b"\0\0\0\0") + u32(1) + b"larg" + u64(19) + b"abc"
               + u32(26) + b"uuid" + bytes(range(16)) + b"\xca\xfe")
    aux = fullbox("auxC", 0, 0, s("urn:mpeg:mpegB:cicp:systems:auxiliary:alpha"))
    prof = box("colr", b"prof" + bytes(32))
    return clap + broken + aux + prof + unknown + box("mdat", b"") + u32(0) + b"zero" + b"tail"


# Codec configuration boxes, sound and hostile: hvcC with NAL arrays, an
# hvcC of one byte, array and NAL counts past the box; av1C with config
# OBUs and cut short; jpgC; j2kH with cdef and an unknown child, a cdef
# whose count runs past it.
def codec_configurations():
    hvcC_head = (u8(1) + u8(1) + u32(0x60000000) + b"\x90" + bytes(5) + u8(93) + u16(0xF000)
                 + u8(0xFC) + u8(0xFD) + u8(0xF8) + u8(0xF8) + u16(0) + u8(0x0F))
    arrays = (u8(3) + u8(0xA0) + u16(1) + u16(4) + b"\x40\x01\x0c\x01"
              + u8(0xA1) + u16(1) + u16(3) + b"\x42\x01\x01"
              + u8(0xA2) + u16(1) + u16(2) + b"\x44\x01")
    hvcC = box("hvcC", hvcC_head + arrays)
    hvcC_one_byte = box("hvcC", u8(1))
    hvcC_counts = box("hvcC", hvcC_head + u8(200) + u8(0xA0) + u16(0xFFFF) + u16(3) + b"\x40")
    hvcC_nal_past = box("hvcC", hvcC_head + u8(1) + u8(0xA1) + u16(1) + u16(0x4000) + b"\x42\x01")
    av1C = box("av1C", b"\x81\x00\x0c\x00" + b"\x0a\x0b\x00\x00\x00\x24\xc6\xab\xdf\xbf\xfd\x80\x40")
    av1C_short = box("av1C", b"\x81\x00")
    jpgC = box("jpgC", b"\xff\xd8\xff\xdb\x00\x03\x00")
    cdef = box("cdef", u16(2) + u16(0) + u16(0) + u16(1) + u16(1) + u16(1) + u16(0))
    j2kH = box("j2kH", cdef + box("cmap", b"\x00\x00\x01\x00"))
    j2kH_bad = box("j2kH", box("cdef", u16(0xFFFF) + u16(0)))
    # The fuzzer stops at the first box that fails: each hostile box is a
    # seed of its own.
    return {"codec_configurations.bin": hvcC + av1C + jpgC + j2kH,
            "hvcC_one_byte.bin": hvcC_one_byte, "hvcC_counts_past_box.bin": hvcC_counts,
            "hvcC_nal_past_box.bin": hvcC_nal_past, "av1C_short.bin": av1C_short,
            "j2kH_cdef_count.bin": j2kH_bad}


def main():
    os.makedirs(OUT, exist_ok=True)
    seeds = {
        "still.bin": still_file(),
        "idat.bin": idat_file(),
        "wide_ids.bin": wide_file(),
        "loose_boxes.bin": loose_boxes(),
    }
    seeds.update(codec_configurations())
    for name, data in seeds.items():
        with open(os.path.join(OUT, name), "wb") as f:
            f.write(data)


if __name__ == "__main__":
    main()
