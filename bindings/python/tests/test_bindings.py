# The package's hand-written ctypes bindings held to the C header: every export is bound (or left
# out on purpose), each with the result and argument types its declaration gives, and every struct
# has the header's size and field offsets (printed by layout_probe.c, which CTest builds).
import ctypes
import os
import re
import subprocess

import pytest

import postbox

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.join(HERE, "..", "..", "..")

# The exports the package does not bind, and why.
UNBOUND = {
    "msg_takeText": "no buffer size: the package takes texts through msg_takeTextBounded",
    "msg_fasttakeText": "no buffer size: the package uses msg_fasttakeTextBounded",
    "msg_print": "does nothing",
}

STRUCTS = {"msg_message": postbox._Message, "msg_status": postbox._Status,
           "msg_title_status": postbox._TitleStatus, "msg_numbers": postbox._Numbers}

REPORTS = {"void(POSTBOX_CALL* report)(const char* text, const char* caption)": postbox._REPORT,
           "void(POSTBOX_CALL* report)(uint32_t id, const char* title, const char* earlierTitle)":
               postbox._COLLISION,
           "void(POSTBOX_CALL* report)(uint32_t id, uint32_t param1, uint32_t param2, "
           "uint32_t param3, const char* text)": postbox._DROP}


def ctypes_of(declared):
    """The ctypes type of a C type as the header spells it."""
    declared = " ".join(declared.split())
    if declared in REPORTS:
        return REPORTS[declared]
    plain = {"void": None, "bool": ctypes.c_bool, "int": ctypes.c_int, "int32_t": ctypes.c_int32,
             "uint32_t": ctypes.c_uint32, "size_t": ctypes.c_size_t, "void*": ctypes.c_void_p,
             "const char*": ctypes.c_char_p, "char*": ctypes.c_char_p,
             "const void*": ctypes.c_void_p,
             "const char* const*": ctypes.POINTER(ctypes.c_char_p)}
    if declared in plain:
        return plain[declared]
    if declared.endswith("*") and declared[:-1] in plain:
        return ctypes.POINTER(plain[declared[:-1]])
    pointee = declared[:-1].removeprefix("const ")
    if declared.endswith("*") and pointee in STRUCTS:
        return ctypes.POINTER(STRUCTS[pointee])
    raise AssertionError(f"no ctypes type for {declared!r}")


def declarations():
    """{name: (result, [argument types])} of the C functions in postbox.h."""
    with open(os.path.join(ROOT, "include", "postbox.h")) as f:
        header = f.read()
    header = header[header.index("/* ---- "):header.index('} /* extern "C" */')]
    found = {}
    for result, name, arguments in re.findall(
            r"POSTBOX_EXPORT\s+(.+?)\s*POSTBOX_CALL\s*(msg_\w+)\((.*?)\);", header, re.S):
        arguments = re.sub(r"\(\s+", "(", " ".join(arguments.split()))
        if "(POSTBOX_CALL*" in arguments:  # a report setter: its one argument is a function
            types = [arguments]
        else:
            types = [] if arguments in ("void", "") else [
                re.sub(r"\s*\w+$", "", a.strip()) for a in arguments.split(",")]
        found[name] = (" ".join(result.split()), types)
    return found


def test_every_export_is_bound_as_the_header_declares_it():
    declared = declarations()
    with open(os.path.join(ROOT, "abi", "postbox.symbols")) as f:
        exports = {line.strip() for line in f if line.startswith("msg_")}
    assert set(declared) == exports, "the header and abi/postbox.symbols disagree"
    assert set(postbox._SIGNATURES) | set(UNBOUND) == exports
    assert not set(postbox._SIGNATURES) & set(UNBOUND)
    for name, (result, arguments) in postbox._SIGNATURES.items():
        header_result, header_arguments = declared[name]
        assert result == ctypes_of(header_result), name
        assert len(arguments) == len(header_arguments), name
        for position, (bound, spelled) in enumerate(zip(arguments, header_arguments)):
            assert bound == ctypes_of(spelled), f"{name}, argument {position + 1}: {spelled}"


@pytest.mark.skipif("POSTBOX_LAYOUT_PROBE" not in os.environ,
                    reason="the layout probe is built by CTest (POSTBOX_LAYOUT_PROBE)")
def test_every_struct_has_the_headers_layout():
    printed = subprocess.run([os.environ["POSTBOX_LAYOUT_PROBE"]], capture_output=True,
                             text=True, check=True).stdout.split("\n")
    seen = set()
    for line in filter(None, printed):
        struct, field, number = line.split()
        bound = STRUCTS[struct]
        if field == "-":
            assert ctypes.sizeof(bound) == int(number), struct
        else:
            assert getattr(bound, field).offset == int(number), f"{struct}.{field}"
            seen.add((struct, field))
    for struct, bound in STRUCTS.items():
        assert {(struct, name) for name, _ in bound._fields_} == \
            {(s, f) for s, f in seen if s == struct}, f"{struct}: fields differ"


def test_the_headers_conventions_name_every_report_it_calls():
    # Convention 7 lists what calls back into the host: each msg_set...Report installs one.
    with open(os.path.join(ROOT, "include", "postbox.h")) as f:
        header = f.read()
    convention = re.search(r"\*  7\.(.*?)\*  8\.|\*  7\.(.*?)\*/", header, re.S)
    text = " ".join((convention.group(1) or convention.group(2)).replace("*", " ").split())
    reports = re.findall(r"POSTBOX_CALL\s*msg_set(\w+)Report\(", header)
    assert reports
    for report in reports:
        assert f"{report.lower()} report" in text.lower(), report
