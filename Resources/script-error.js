// Shows a script error of a publication page as the question whether scripts should go on
// running. The confirmation carries the host's mark (@MARK@, a script string of \u escapes,
// random for each run), so that the host shows its own question rather than a page's confirm().
(function () {
  'use strict';
  const ask = window.confirm.bind(window);
  let stopped = false;
  window.addEventListener('error', function (e) {
    if (stopped || !(e instanceof ErrorEvent)) return;
    const text = 'An error has occurred in the script on this page.\n\n' +
      'Line: ' + e.lineno + '\nChar: ' + e.colno + '\nError: ' + e.message +
      '\nURL: ' + e.filename + '\n\nDo you want to continue running scripts on this page?';
    if (!ask('@MARK@' + text)) stopped = true;
  });
})();
