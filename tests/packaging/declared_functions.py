#!/usr/bin/env python3
"""The functions an installed header declares for its users, by their symbols.

    declared_functions.py INCLUDE_DIR HEADER...

Parses each HEADER (a path under INCLUDE_DIR, included as a program would)
with clang's own library and prints, one a line, "symbol<TAB>header" for every
function, constructor, destructor or member declared in it that a user can
reach: declared there without a body, not deleted or defaulted, not pure
virtual, not hidden from the shared library (COMM32_LOCAL). Each of these must
be exported by libcomm32.so, or a program that calls it does not link.
Exits 2 when clang's library cannot be loaded or a header does not parse.
"""
import ctypes
import ctypes.util
import glob
import os
import sys

CURSOR_KINDS = {8: "function", 21: "method", 24: "constructor", 25: "destructor",
                26: "conversion", 30: "function template"}
VISIBILITY_HIDDEN = 1  # CXVisibility_Hidden
CHILD_RECURSE = 2      # CXChildVisit_Recurse
NOT_AVAILABLE = 2      # CXAvailability_NotAvailable: what a deleted function is


class Cursor(ctypes.Structure):
    _fields_ = [("kind", ctypes.c_int), ("xdata", ctypes.c_int),
                ("data", ctypes.c_void_p * 3)]


class String(ctypes.Structure):
    _fields_ = [("data", ctypes.c_void_p), ("flags", ctypes.c_uint)]


class Location(ctypes.Structure):
    _fields_ = [("data", ctypes.c_void_p * 2), ("int_data", ctypes.c_uint)]


def load_clang():
    candidates = [ctypes.util.find_library("clang")]
    candidates += sorted(glob.glob("/usr/lib/llvm-*/lib/libclang.so*"), reverse=True)
    candidates += sorted(glob.glob("/usr/lib/*/libclang-*.so*"), reverse=True)
    for name in filter(None, candidates):
        try:
            return ctypes.CDLL(name)
        except OSError:
            continue
    sys.exit("declared_functions.py: clang's library (libclang) cannot be loaded")


clang = load_clang()
Visitor = ctypes.CFUNCTYPE(ctypes.c_int, Cursor, Cursor, ctypes.c_void_p)
clang.clang_createIndex.restype = ctypes.c_void_p
clang.clang_parseTranslationUnit.restype = ctypes.c_void_p
clang.clang_parseTranslationUnit.argtypes = [
    ctypes.c_void_p, ctypes.c_char_p, ctypes.POINTER(ctypes.c_char_p), ctypes.c_int,
    ctypes.c_void_p, ctypes.c_uint, ctypes.c_uint]
clang.clang_getNumDiagnostics.argtypes = [ctypes.c_void_p]
clang.clang_getDiagnostic.restype = ctypes.c_void_p
clang.clang_getDiagnostic.argtypes = [ctypes.c_void_p, ctypes.c_uint]
clang.clang_getDiagnosticSeverity.argtypes = [ctypes.c_void_p]
clang.clang_formatDiagnostic.restype = String
clang.clang_formatDiagnostic.argtypes = [ctypes.c_void_p, ctypes.c_uint]
clang.clang_getTranslationUnitCursor.restype = Cursor
clang.clang_getTranslationUnitCursor.argtypes = [ctypes.c_void_p]
clang.clang_visitChildren.argtypes = [Cursor, Visitor, ctypes.c_void_p]
clang.clang_getCursorLocation.restype = Location
clang.clang_getCursorLocation.argtypes = [Cursor]
clang.clang_getFileLocation.argtypes = [Location, ctypes.POINTER(ctypes.c_void_p),
                                        ctypes.c_void_p, ctypes.c_void_p, ctypes.c_void_p]
clang.clang_getFileName.restype = String
clang.clang_getFileName.argtypes = [ctypes.c_void_p]
clang.clang_getCString.restype = ctypes.c_char_p
clang.clang_getCString.argtypes = [String]
clang.clang_disposeString.argtypes = [String]
clang.clang_Cursor_getMangling.restype = String
clang.clang_Cursor_getMangling.argtypes = [Cursor]
clang.clang_isCursorDefinition.argtypes = [Cursor]
clang.clang_CXXMethod_isPureVirtual.argtypes = [Cursor]
clang.clang_CXXMethod_isDefaulted.argtypes = [Cursor]
clang.clang_getCursorAvailability.argtypes = [Cursor]
clang.clang_getCursorVisibility.argtypes = [Cursor]


def text(string):
    value = clang.clang_getCString(string)
    clang.clang_disposeString(string)
    return value.decode() if value else ""


def file_of(cursor):
    handle = ctypes.c_void_p()
    clang.clang_getFileLocation(clang.clang_getCursorLocation(cursor), ctypes.byref(handle),
                                None, None, None)
    return os.path.realpath(text(clang.clang_getFileName(handle))) if handle else ""


def declared(index, include_dir, header):
    path = os.path.realpath(os.path.join(include_dir, header))
    args = [b"-x", b"c++", b"-std=c++20", b"-I" + include_dir.encode()]
    argv = (ctypes.c_char_p * len(args))(*args)
    unit = clang.clang_parseTranslationUnit(index, path.encode(), argv, len(args), None, 0, 0)
    if not unit:
        sys.exit(f"declared_functions.py: {header} does not parse")
    for i in range(clang.clang_getNumDiagnostics(unit)):
        diagnostic = clang.clang_getDiagnostic(unit, i)
        if clang.clang_getDiagnosticSeverity(diagnostic) >= 3:  # error or fatal
            sys.exit(f"declared_functions.py: {text(clang.clang_formatDiagnostic(diagnostic, 0))}")
    found = []

    def visit(cursor, parent, data):
        if cursor.kind in CURSOR_KINDS and file_of(cursor) == path:
            if (not clang.clang_isCursorDefinition(cursor)
                    and not clang.clang_CXXMethod_isDefaulted(cursor)
                    and not clang.clang_CXXMethod_isPureVirtual(cursor)
                    and clang.clang_getCursorAvailability(cursor) != NOT_AVAILABLE
                    and clang.clang_getCursorVisibility(cursor) != VISIBILITY_HIDDEN):
                found.append(text(clang.clang_Cursor_getMangling(cursor)))
        return CHILD_RECURSE

    clang.clang_visitChildren(clang.clang_getTranslationUnitCursor(unit), Visitor(visit), None)
    return found


def main():
    if len(sys.argv) < 3:
        sys.exit(__doc__)
    include_dir = sys.argv[1]
    index = clang.clang_createIndex(0, 0)
    for header in sys.argv[2:]:
        for symbol in declared(index, include_dir, header):
            print(f"{symbol}\t{header}")


if __name__ == "__main__":
    main()
