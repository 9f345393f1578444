#!/usr/bin/env python3
"""Writes the fuzz targets' seed corpora under tests/fuzz/seeds/<target>/.

Each seed is one input as the target reads it; together they reach every
check of the decoders, so that a run from the seeds starts past them.
Run it again after changing a wire format: python3 tests/fuzz/make_seeds.py
"""
import os
import struct

HERE = os.path.dirname(os.path.abspath(__file__))

SENDER = bytes([10, 1, 1, 77])
IFACE = bytes([10, 1, 1, 1])
MAC = bytes([0x02, 0x00, 0x00, 0x00, 0x00, 0x10])
PORT = 17784
MAGIC = 0xC001
CMD_WORD = 0x00010001
ADDR_MAC, ADDR_IP = 1, 2
DISCOVER, SET_IP, REBOOT = 1, 3, 4
NAME, TYPE = 2, 3


def answer(dst_type=ADDR_IP, dst_ip=IFACE, dst_port=PORT, src_type=ADDR_MAC, src=MAC,
           magic=MAGIC, flags=0, cmd_word=CMD_WORD, command=DISCOVER, attrs=b"\x00"):
    header = (struct.pack(">H", dst_type) + dst_ip + struct.pack(">HH", dst_port, src_type) + src
              + b"\x01\x00" + struct.pack(">H", magic))
    return header + struct.pack(">BIH", flags, cmd_word, command) + attrs


def attr(kind, value, length=None):
    return bytes([kind, len(value) if length is None else length]) + value


def discovery(datagram, sender=SENDER, iface=IFACE):
    # The target's first eight bytes: the sender's and the interface's address.
    return sender + iface + datagram


DISCOVERY = {
    "valid_no_attrs": discovery(answer()),
    "valid_no_attrs_ip_source": discovery(answer(src_type=ADDR_IP, src=SENDER + struct.pack(">H", PORT))),
    "valid_name": discovery(answer(attrs=attr(NAME, b"Gate controller"))),
    "valid_name_and_type": discovery(answer(attrs=attr(NAME, b"Gate controller") + attr(TYPE, b"QV-200"))),
    "valid_type_then_name": discovery(answer(attrs=attr(TYPE, b"QV-100") + attr(NAME, b"Pump"))),
    "valid_unknown_attr_skipped": discovery(answer(attrs=attr(9, b"xyz") + attr(NAME, b"Pump"))),
    "valid_name_twice": discovery(answer(attrs=attr(NAME, b"first") + attr(NAME, b"second"))),
    "attr_empty_value": discovery(answer(attrs=attr(NAME, b"") + attr(TYPE, b"QV"))),
    "attr_ends_exactly": discovery(answer(attrs=attr(NAME, b"abc"))),
    "attr_runs_past_end": discovery(answer(attrs=attr(NAME, b"Pump") + attr(TYPE, b"QV", length=40))),
    "attr_two_byte_tail": discovery(answer(attrs=attr(NAME, b"Pump") + b"\x03\x05")),
    "attr_name_255": discovery(answer(attrs=attr(NAME, b"N" * 255))),
    "attr_name_and_type_255": discovery(answer(attrs=attr(NAME, b"N" * 255) + attr(TYPE, b"T" * 255))),
    "attr_hostile_text": discovery(answer(attrs=attr(NAME, "Invoice \u202egpj.exe".encode()) +
                                          attr(TYPE, b"\x1b[31m\xff\xc2\x9b"))),
    "header_only_27_bytes": discovery(answer(attrs=b"")),
    "own_probe_heard_back": discovery(answer(), sender=IFACE),
    "wrong_magic": discovery(answer(magic=0xC002)),
    "wrong_dst_type": discovery(answer(dst_type=ADDR_MAC)),
    "wrong_dst_port": discovery(answer(dst_port=PORT + 1)),
    "wrong_dst_ip": discovery(answer(dst_ip=bytes([10, 1, 1, 2]))),
    "request_flag": discovery(answer(flags=1)),
    "wrong_cmd_word": discovery(answer(cmd_word=0x00010002)),
    "setip_command": discovery(answer(command=SET_IP)),
    "ip_source_not_sender": discovery(answer(src_type=ADDR_IP, src=bytes([10, 1, 1, 99]) + struct.pack(">H", PORT))),
    "ip_source_wrong_port": discovery(answer(src_type=ADDR_IP, src=SENDER + struct.pack(">H", 69))),
    "setip_answer": discovery(answer(command=SET_IP, attrs=b"")),
    "setip_answer_request_flag": discovery(answer(command=SET_IP, flags=1, attrs=b"")),
}


def tftp(block, packet):
    # The target's first two bytes: the block the client waits for.
    return struct.pack(">H", block) + packet


def ack(block, pad=b""):
    return struct.pack(">HH", 4, block) + pad


def error(code, text):
    return struct.pack(">HH", 5, code) + text + b"\x00"


def oack(*pairs):
    return struct.pack(">H", 6) + b"".join(k + b"\x00" + v + b"\x00" for k, v in pairs)


TFTP = {
    "ack_expected_block": tftp(1, ack(1)),
    "ack_other_block": tftp(2, ack(1)),
    "ack_block_zero_after_rollover": tftp(0, ack(0)),
    "ack_padded": tftp(7, ack(7, b"\x00" * 12)),
    "ack_largest_padded": tftp(1, ack(1, b"\x00" * 1019)),
    "ack_too_long": tftp(1, ack(1, b"\x00" * 1020)),
    "ack_short": tftp(1, b"\x00\x04\x00"),
    "error_file_not_found": tftp(1, error(1, b"File not found")),
    "error_disk_full": tftp(3, error(3, b"Disk full or allocation exceeded")),
    "error_option_refused": tftp(0, error(8, b"")),
    "oack_blksize": tftp(0, oack((b"blksize", b"1428"))),
    "oack_all_options": tftp(0, oack((b"blksize", b"1428"), (b"tsize", b"3000"), (b"timeout", b"3"),
                                     (b"windowsize", b"4"))),
    "data_out_of_turn": tftp(1, struct.pack(">HH", 3, 1) + b"x" * 16),
    "rrq_out_of_turn": tftp(1, struct.pack(">H", 1) + b"fw.bin\x00octet\x00"),
    "unknown_opcode": tftp(1, struct.pack(">HH", 9, 1)),
    "empty": tftp(1, b""),
    "name_with_both_separators": tftp(1, b"dir/sub\\fw.bin"),
    "name_at_limit": tftp(1, b"n" * 351),
    "name_past_limit": tftp(1, b"n" * 352),
    "name_with_nul": tftp(1, b"fw\x00.bin"),
}

# Lists of devices and IP plans: every form the readers tell apart.
SCAN_CSV_HEAD = b'"Name","Type","Local interface","Device MAC","Device IP"\r\n'
SCAN_CSV_ROW = b'"Pump, north","QV-310","10.71.1.1","02:00:00:00:00:0A","10.71.1.10"\r\n'
PLAN_HEAD = b"mac,new_ip,mask,gateway,dhcp\n"
DEVICE_LISTS = {
    "scan_csv": SCAN_CSV_HEAD + SCAN_CSV_ROW,
    "scan_csv_without_heading": SCAN_CSV_ROW + SCAN_CSV_ROW.replace(b"0A", b"0B"),
    "scan_json": b'[\n  {\n    "interface": "10.71.1.1",\n    "ip": "10.71.1.10",\n    "mac": "02:00:00:00:00:0A"\n  }\n]\n',
    "scan_ndjson": b'{"ip":"10.71.1.10","mac":"02:00:00:00:00:0A"}\n{"ip":"10.71.2.12","mac":""}\n',
    "bare_list": b"02:00:00:00:00:0a\n10.0.0.7\r\n001A2B3C4D5E\n",
    "quoted_line_break": b'name,mac\n"a\nb",02:00:00:00:00:01\n',
    "plan": PLAN_HEAD + b"02:00:00:00:00:01,10.71.1.50,255.255.255.0,10.71.1.1,0\n02:00:00:00:00:02,,,,yes\n",
    "plan_any_order": b"DHCP,Gateway,MASK,New_IP,Mac\r\nno,,255.255.0.0,10.1.2.5,02-00-00-00-00-02\r\n",
    "plan_conflicts": PLAN_HEAD + b"02:00:00:00:00:01,10.0.0.5,255.255.255.0,10.1.0.1,0\n"
                                  b"02:00:00:00:00:01,10.0.0.5,255.255.255.0,,0\n",
}


def write(target, seeds):
    d = os.path.join(HERE, "seeds", target)
    os.makedirs(d, exist_ok=True)
    for name, data in seeds.items():
        with open(os.path.join(d, name), "wb") as f:
            f.write(data)


write("fuzz_discovery_answer", DISCOVERY)
write("fuzz_tftp_answer", TFTP)
write("fuzz_device_lists", DEVICE_LISTS)
