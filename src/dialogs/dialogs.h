// The about box and the settings dialogs opened at the first start.
#pragma once

// Whether the settings dialogs exist yet; until then their functions show placeholders, which
// the first start does not put in front of a new user.
bool settings_dialogs_exist();

void show_about();
void misc_conf();
void inc_conf();
void smtp_conf();
void pop_conf();
void imap_conf();
