// The process-wide scanner and parser of the LDF reader (generated from ldf_scanner.l and
// ldf_grammar.y). Only CLDFParserInterface::Parse drives them, one parse at a time; they reach the
// parser interface through CLDFParserInterface::GetCurrent.
#pragma once

#include <cstdio>
#include <string>

#include "lin/ldf/parser_interface.h"

// Value of a real-number token: the number and its text as written (a version written as a real
// keeps its text).
struct LDFRealToken {
  double value;
  PI_StringType* text;
};

// Attaches the scanner to an open file: drops any text not yet scanned, starts at line 1 in the
// normal state.
void RestartLDFScanner(FILE* file);
// The next token code (258 to 320), or 0 at the end of the input. After a fatal scanner error the
// input ends at once.
int ScanLDFToken();
// 0 when the whole input was accepted, 1 after a syntax error or a fatal scanner error, 2 when
// the parser stack would exceed its limit.
int ParseLDF();

int GetLDFScannerLine();
// The text of the current token; empty at the end of the input.
std::string GetLDFScannerText();
// True after a fatal scanner error of the current scan.
bool LDFScannerFailed();
