// tools for the status page
var count = 0
var label = 'état'
function add(x, y) {
  return x + y
}
var total = add(1, 2)
var lines = `first
second`
