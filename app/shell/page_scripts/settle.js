// The body of the function the shell calls in every page before the program ends: it resolves once
// the page has handed its pending work to the program and every call it started has been
// answered.
const settle = window.mirelHost && window.mirelHost[Symbol.for('mirel.settle')];
if (settle) await settle();
return true;
