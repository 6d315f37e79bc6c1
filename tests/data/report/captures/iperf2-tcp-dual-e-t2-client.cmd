side=client port=15720 cmd=iperf -c 127.0.0.1 -p 15720 -e -i 1 -d -L 15366 -t 2
exit=0
