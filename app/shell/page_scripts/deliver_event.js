// The body of the function the shell calls in a page to deliver one core event; its arguments are
// `event` (the name) and `payload` (JSON text), passed as values, never spliced into the text.
const deliver = window.mirelHost && window.mirelHost[Symbol.for('mirel.deliver')];
if (deliver) deliver(event, payload);
