var n = 0;
function up() {
  n = n + 1;
  return n;
}
if (n === 0) {
  up();
}
/* done
 */
