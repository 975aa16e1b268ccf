// The body of the function the shell calls in one page before the program changes what the page's
// pending work belongs to (the sheets folder): it resolves once the page's hand-over handler,
// registered with onHandOver, has finished.
const handOver = window.mirelHost && window.mirelHost[Symbol.for('mirel.handOver')];
if (handOver) await handOver();
return true;
