side=client port=15040 cmd=iperf -c 127.0.0.1 -p 15040 -e -i 1 -r -L 15604 -t 1
exit=0
