#SQL_OPTIONS#
PROVIDERS=2
PROVIDER1=PostgreSQL
PROVIDER1_VALIDATE_TABLES=patient,visit
PROVIDER2=MySQL
PROVIDER2_VALIDATE_TABLES=person,visit
#SQL_OPTIONS#
#PROVIDER1_SQL#
SELECT p.hn, p.fname, p.lname, p.birth FROM patient p WHERE p.hoscode = :hoscode
#PROVIDER1_SQL#
#PROVIDER2_SQL#
SELECT p.hn, p.fname, p.lname, p.birth, COUNT(v.vn) AS visits, MAX(v.vsttime) AS last_visit
FROM person p LEFT JOIN visit v ON v.hn = p.hn
WHERE p.hoscode = :hoscode
GROUP BY p.hn, p.fname, p.lname, p.birth
ORDER BY p.hn
#PROVIDER2_SQL#
