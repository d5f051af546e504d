// What the rules do beyond filing, bound to the subsystems that can do it: collecting addresses
// into the address book, forwarding, vacation replies and resending through the outgoing door
// (each marked with "X-Loop"), and running a command on a message.
#pragma once

// Installs the rule action hooks; once at start-up (tests call it too).
void install_rule_actions();
