var t = 'été'; // commentaire
var u = t;
