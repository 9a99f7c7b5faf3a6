#pragma once
// N_("text") marks an English message id where it is written, for the
// catalogue tool to collect, and leaves the text as it is: translation happens
// later, where the text is shown, in the language of that moment. Write the id
// as one plain string literal (adjacent literals are joined) so the tool can
// read it.
#define N_(text) text
