// What each box of the program means in plain words: one table from the box texts (and the
// numbers some of them show) to words, read by the lines of app/explain.cpp.
#pragma once

#include <string>

// What a box is to the person who reads about it afterwards.
enum class BoxKind {
  Failure,  // the run failed here (or, for a few boxes, fails because of it)
  Notice,   // something went wrong that the run goes on without (the log)
  Debug,    // a box for the script's author; it gets no words
};

// Which command of the script a box belongs to.
enum class BoxPlace {
  Step,      // the step that is being carried out
  LineRead,  // the line just read (a line that is not a command word)
  None,      // no command: start-up, the end of the script
};

struct BoxMeaning {
  BoxKind kind = BoxKind::Failure;
  BoxPlace place = BoxPlace::Step;
  std::string words;  // "" when there are none
};

// What the words may be made from, taken as the box opened.
struct BoxFacts {
  std::string title;
  std::string text;
  int error = 0;        // errno as the failing call left it
  int socketError = 0;  // the socket layer's last error
  bool stepStarted = false;  // a step of the script has run (boxes before that are start-up's)
  std::string stepWord;      // the command word of that step ("RETR"), "" at the end of the script
  bool headless = false;     // nobody can be asked anything (no terminal, no display)
};

BoxMeaning MeaningOf(const BoxFacts& facts);

// A Windows Sockets error number in words ("the connection was refused"); "error N" for a
// number the table does not hold.
std::string SocketWords(int code);
