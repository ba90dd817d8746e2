// Says where the page runs: window.external exists only inside the runtime.
document.addEventListener('DOMContentLoaded', function () {
  var where = document.getElementById('runtime');
  var inRuntime = false;
  try { inRuntime = !!(window.external && window.external.appIsRuntime && window.external.appIsRuntime()); } catch (e) {}
  if (where) where.textContent = inRuntime ? 'Running in the runtime.' : '';
});
