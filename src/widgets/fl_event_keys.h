// Shortcut keys that take Alt from the key event being handled.
//
// When the toolkit matches a key against the objects' shortcuts ("#x" is Alt+x) it does not
// look at the event's modifier state: it asks the keyboard whether Alt is down at that moment.
// A key handled after Alt was let go (a busy moment, a fast typist, a tool that presses and
// releases Alt within milliseconds) is then taken as the plain letter, and a plain letter
// handled while Alt is still down from another key as Alt+letter. Once this is on, the
// question is answered from the modifier state of the key event the toolkit is handling;
// asked at any other time, the keyboard answers as before.
#pragma once

namespace qu {

// Turns the event's answer on, only with the toolkit version whose shortcut handling this was
// written for (any other keeps its own). Called by toolkit_initialize. Returns whether it is on.
bool take_alt_from_key_events();

}  // namespace qu
