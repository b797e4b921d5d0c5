#pragma once
// The error word through which model-object constructors report to the
// application.

#include <new>

#include "framework/memory_handling.h"

// Code of an exception that is not an int code.
constexpr int kUnexpectedConstructionError = 103;

// Runs the part of a constructor that reports through the error word: an
// int code thrown there lands in errorWord (0 when none), exhausted memory
// as the object's allocation error (81, after its entry), any other
// exception as otherCode.
template <typename Body>
void CatchIntoErrorWord(memory_handling& object, int& errorWord, Body&& body,
                        int otherCode = kUnexpectedConstructionError) {
  errorWord = 0;
  try {
    try {
      body();
    } catch (const std::bad_alloc&) {
      object.ThrowAllocError(1);
    }
  } catch (int code) {
    errorWord = code;
  } catch (...) {
    errorWord = otherCode;
  }
}
